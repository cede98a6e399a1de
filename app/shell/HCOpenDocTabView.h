#pragma once
// The open window's pages. Once asked to stop the modal run, every drawing
// of the progress page announces itself, so that the run ends only after the
// progress page is on screen again.

#include <QStackedWidget>
#include <QString>

inline const QString HCOpenDocTabViewRedrawnNotification = QStringLiteral("HCOpenDocTabViewRedrawn");

class HCOpenDocTabView : public QStackedWidget {
    Q_OBJECT
public:
    explicit HCOpenDocTabView(QWidget* parent = nullptr);

    bool stopModal() const { return m_stopModal; }
    // Never cleared: later drawings of the progress page announce again.
    void setStopModal(bool stop) { m_stopModal = stop; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_stopModal = false;
};
