#pragma once
// Answers the installer's alerts as they appear, one scripted button per
// alert, and keeps what each said. A message box without buttons is a
// prompt shown while administrator rights are asked for: kept, not answered.
// A prompt may be gone again within a millisecond (pkexec refusing at once),
// so it is noted as it is shown, not when the next look finds it.

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

struct ShownAlert {
    QString title;
    QString text;
    QStringList buttons;
};

class AlertAnswerer : public QObject {
public:
    explicit AlertAnswerer(QStringList answers) : m_answers(std::move(answers))
    {
        connect(&m_timer, &QTimer::timeout, this, &AlertAnswerer::answer);
        m_timer.start(10);
        qApp->installEventFilter(this);
    }
    ~AlertAnswerer() override { qApp->removeEventFilter(this); }

    QList<ShownAlert> alerts;
    QStringList prompts;
    QStringList problems;  // alerts with no scripted answer, answers with no button
    QStringList events;    // "PROMPT\ttext" and "ALERT\ttitle\ttext" in the order shown

    QStringList titles() const
    {
        QStringList list;
        for (const ShownAlert& alert : alerts)
            list << alert.title;
        return list;
    }
    QString lastText() const { return alerts.isEmpty() ? QString() : alerts.last().text; }
    QStringList unusedAnswers() const { return m_answers; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* box = qobject_cast<QMessageBox*>(watched);
            if (box && box->buttons().isEmpty() && !box->property("answered").toBool())
                notePrompt(box);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void notePrompt(QMessageBox* box)
    {
        box->setProperty("answered", true);
        prompts << box->text();
        events << QStringLiteral("PROMPT\t") + box->text();
    }

    void answer()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || box->property("answered").toBool())
                continue;
            if (box->buttons().isEmpty()) {
                notePrompt(box);
                continue;
            }
            box->setProperty("answered", true);
            ShownAlert shown{box->windowTitle(), box->text(), {}};
            for (QAbstractButton* button : box->buttons())
                shown.buttons << button->text();
            alerts << shown;
            events << QStringLiteral("ALERT\t%1\t%2").arg(shown.title, shown.text);
            const QString wanted = m_answers.isEmpty() ? QString() : m_answers.takeFirst();
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* button : box->buttons())
                if (button->text() == wanted)
                    chosen = button;
            if (!chosen) {
                problems << QStringLiteral("no answer \"%1\" for \"%2\"").arg(wanted, shown.title);
                chosen = box->buttons().last();
            }
            QTimer::singleShot(0, chosen, &QAbstractButton::click);
        }
    }

    QStringList m_answers;
    QTimer m_timer;
};
