/*
 * Builds a fixed-size progress dialog and installs a factory for it, through which code that knows
 * only the HCSingleFileProgress interface gets a panel already on screen. The cancel button closes
 * nothing itself: it emits cancelRequested, which the factory connects to the caller's function.
 * finish() sets the flag that closeEvent() checks and then closes, which also deletes the panel,
 * so a pointer to it must not be used after that.
 */
#include "HCSingleFilePanel.h"

#include "HCButton.h"
#include "HCMiddleTruncatingLabel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {
// The round cancel image, pressed (stronger) or not, in the text colour of
// the panel's palette with the cross cut out in its background.
QIcon cancelImage(bool pressed, const QPalette& palette)
{
    // 32 device pixels at a ratio of 2 make a 16 x 16 logical image, so the drawing below works in
    // coordinates from 0 to 16.
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor disc = palette.color(QPalette::WindowText);
    disc.setAlphaF(pressed ? 0.7f : 0.45f);
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    painter.setPen(QPen(palette.color(QPalette::Window), 1.8, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(5, 5), QPointF(11, 11));
    painter.drawLine(QPointF(11, 5), QPointF(5, 11));
    return QIcon(pixmap);
}
}  // namespace

HCSingleFilePanel::HCSingleFilePanel(bool determinate, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(tr("Halcyon"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(320, 67);

    m_label = new HCMiddleTruncatingLabel(this);
    m_label->setGeometry(17, 67 - 38 - 17, 266, 17);
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);

    m_bar = new QProgressBar(this);
    m_bar->setGeometry(19, 67 - 18 - 12, 282, 12);
    m_bar->setTextVisible(false);
    if (determinate)
        m_bar->setRange(0, 100);
    else
        m_bar->setRange(0, 0);  // busy
    m_bar->setValue(0);

    m_cancel = new HCButton(QString(), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setGeometry(286, 67 - 38 - 16, 16, 16);
    m_cancel->setFlat(true);
    m_cancel->setIconSize(QSize(16, 16));
    m_cancel->setIcon(cancelImage(false, palette()));
    m_cancel->setAlternateIcon(cancelImage(true, palette()));
    m_cancel->setToolTip(tr("Cancel"));
    connect(m_cancel, &QAbstractButton::clicked, this, &HCSingleFilePanel::cancelRequested);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void HCSingleFilePanel::registerWithModels()
{
    HCSingleFileProgress::maker() = [](bool determinate, std::function<void()> cancel) -> HCSingleFileProgress* {
        auto* panel = new HCSingleFilePanel(determinate);
        // With the panel as context object the connection ends when the panel is deleted, so the
        // cancel function is not called after that.
        QObject::connect(panel, &HCSingleFilePanel::cancelRequested, panel, std::move(cancel));
        panel->show();
        panel->raise();
        panel->activateWindow();
        return panel;
    };
}

void HCSingleFilePanel::setText(const QString& text)
{
    m_label->setFullText(text);
}

QString HCSingleFilePanel::text() const
{
    return m_label->fullText();
}

void HCSingleFilePanel::setProgress(double percent)
{
    // A busy bar has a maximum of 0 and stays busy only while it keeps it, so progress is dropped
    // there. Otherwise 99.6 rounds to 100 and 104.0 is clamped to 100.
    if (m_bar->maximum() > 0)
        m_bar->setValue(int(std::lround(std::clamp(percent, 0.0, 100.0))));
}

void HCSingleFilePanel::closeEvent(QCloseEvent* event)
{
    if (m_closing)
        event->accept();
    else
        event->ignore();
}

void HCSingleFilePanel::finish()
{
    // Must come before close(), which runs closeEvent() at once and would be refused.
    m_closing = true;
    close();
}
