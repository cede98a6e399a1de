#include "HCSheet.h"

#include <QLineEdit>
#include <QVBoxLayout>

HCSheet::HCSheet(QWidget* window, QWidget* content, int cancelCode)
    : QDialog(window)
    , m_cancelCode(cancelCode)
{
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    resize(content->size());
    connect(this, &QDialog::finished, this, &HCSheet::ended);
}

void HCSheet::begin(std::function<void(int)> didEnd)
{
    m_didEnd = std::move(didEnd);
    focusFirstField(this);
    open();
}

void HCSheet::focusFirstField(QWidget* panel)
{
    // Focus left on the panel itself, or on the button that ended its last
    // showing, would swallow what the user types.
    for (QWidget* w = panel->nextInFocusChain(); w && w != panel; w = w->nextInFocusChain()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !panel->isAncestorOf(w) || !w->isVisibleTo(panel))
            continue;
        if (auto* field = qobject_cast<QLineEdit*>(w))
            field->selectAll();
        w->setFocus(Qt::TabFocusReason);
        return;
    }
}

void HCSheet::reject()
{
    done(m_cancelCode);
}

void HCSheet::ended(int code)
{
    // Taken first: the end may begin the sheet again.
    std::function<void(int)> didEnd = std::move(m_didEnd);
    m_didEnd = nullptr;
    if (didEnd)
        didEnd(code);
}
