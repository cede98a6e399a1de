#pragma once
// Names of files as the system stores them, bytes that need not be UTF-8,
// taken into text and back without loss: each byte that is no part of a
// UTF-8 character becomes the lone surrogate U+DC80 ... U+DCFF, and turns
// back into that byte. Every other name reads as UTF-8 alone would.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

QString HCDecodeNativeName(QByteArrayView bytes);
QByteArray HCEncodeNativeName(QStringView name);
