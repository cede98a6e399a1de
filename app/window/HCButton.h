#pragma once
// A push button that never takes keyboard focus (the cancel button of the
// small progress panels), so Tab and Space never reach it by accident. It
// may show another image while it is pressed.

#include <QIcon>
#include <QPushButton>

class HCButton : public QPushButton {
    Q_OBJECT
public:
    explicit HCButton(const QString& title = {}, QWidget* parent = nullptr) : QPushButton(title, parent)
    {
        setFocusPolicy(Qt::NoFocus);
        setAutoDefault(false);
        connect(this, &QAbstractButton::pressed, this, [this] { showAlternate(true); });
        connect(this, &QAbstractButton::released, this, [this] { showAlternate(false); });
    }
    bool canBecomeKeyView() const { return false; }

    void setIcon(const QIcon& icon)
    {
        m_icon = icon;
        QPushButton::setIcon(icon);
    }
    void setAlternateIcon(const QIcon& icon) { m_alternateIcon = icon; }
    QIcon alternateIcon() const { return m_alternateIcon; }

private:
    void showAlternate(bool pressed)
    {
        if (!m_alternateIcon.isNull())
            QPushButton::setIcon(pressed ? m_alternateIcon : m_icon);
    }

    QIcon m_icon;
    QIcon m_alternateIcon;
};
