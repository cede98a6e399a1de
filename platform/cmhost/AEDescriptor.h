#pragma once
// Descriptors, descriptor lists and records: how a selection reaches a
// contextual-menu plug-in and how its command list comes back. A descriptor
// holds a typed payload, a list holds descriptors by 1-based index and a
// record holds descriptors by keyword.

#include "CMTypes.h"

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace cm {

inline constexpr FourCC typeNull = fourCC("null");
inline constexpr FourCC typeWildCard = fourCC("****");
inline constexpr FourCC typeAEList = fourCC("list");
inline constexpr FourCC typeAERecord = fourCC("reco");
inline constexpr FourCC typeAlias = fourCC("alis");       // payload: a POSIX path, native bytes
inline constexpr FourCC typeUnicodeText = fourCC("utxt"); // payload: UTF-16, host order, no terminator
inline constexpr FourCC typeChar = fourCC("TEXT");        // payload: UTF-8, no terminator
inline constexpr FourCC typeSInt32 = fourCC("long");

inline constexpr FourCC keyAEName = fourCC("pnam");
inline constexpr FourCC keyContextualMenuCommandID = fourCC("cmcd");
inline constexpr FourCC keyContextualMenuSubmenu = fourCC("cmsb");

struct AEDesc {
    FourCC descriptorType = typeNull;
    QByteArray data;
    std::vector<AEDesc> items;                      // a list's elements
    std::vector<std::pair<FourCC, AEDesc>> fields;  // a record's parameters

    bool isList() const { return descriptorType == typeAEList || descriptorType == typeAERecord; }
};
using AEDescList = AEDesc;
using AERecord = AEDesc;

OSStatus AECreateDesc(FourCC type, const void* data, qsizetype size, AEDesc* result);
OSStatus AECreateList(bool isRecord, AEDescList* result);
OSStatus AEDisposeDesc(AEDesc* desc);
OSStatus AECountItems(const AEDescList* list, long* count);
// index 0 appends; otherwise replaces the element at the 1-based index.
OSStatus AEPutDesc(AEDescList* list, long index, const AEDesc* desc);
// The element at the 1-based index, coerced to the wanted type (typeWildCard
// takes it as it is).
OSStatus AEGetNthDesc(const AEDescList* list, long index, FourCC desiredType, FourCC* keyword, AEDesc* result);
OSStatus AEPutParamPtr(AERecord* record, FourCC keyword, FourCC type, const void* data, qsizetype size);
OSStatus AEPutParamDesc(AERecord* record, FourCC keyword, const AEDesc* desc);
OSStatus AEGetParamDesc(const AERecord* record, FourCC keyword, FourCC desiredType, AEDesc* result);
// An alias becomes a one-element list; anything becomes itself.
OSStatus AECoerceDesc(const AEDesc* desc, FourCC toType, AEDesc* result);

// Helpers for hosts and tests.
AEDesc aliasDescriptor(const QString& path);
// An alias of a native path, whose bytes need not be UTF-8.
AEDesc nativeAliasDescriptor(const QByteArray& path);
QString aliasPath(const AEDesc& alias);
QByteArray aliasNativePath(const AEDesc& alias);
QString descriptorText(const AEDesc& desc);  // 'utxt' or 'TEXT'
qint32 descriptorInt32(const AEDesc& desc);

}  // namespace cm
