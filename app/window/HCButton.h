#pragma once
// A push button that never takes keyboard focus (the cancel button of the
// small progress panels), so Tab and Space never reach it by accident.

#include <QPushButton>

class HCButton : public QPushButton {
    Q_OBJECT
public:
    explicit HCButton(const QString& title = {}, QWidget* parent = nullptr) : QPushButton(title, parent)
    {
        setFocusPolicy(Qt::NoFocus);
        setAutoDefault(false);
    }
    bool canBecomeKeyView() const { return false; }
};
