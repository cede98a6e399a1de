#pragma once
// The about box: the application's name, the product's web link (from the
// build setting HALCYON_HOME_PAGE; hidden when it is empty) and the credits,
// which scroll while the box is open. Made on first use and kept.

#include <QObject>
#include <QPointer>

#include <memory>

class HCCreditsTextView;
class QDialog;
class QLabel;
namespace Ui {
class HCAboutBox;
}

class HCAboutBoxController : public QObject {
    Q_OBJECT
public:
    explicit HCAboutBoxController(QObject* parent = nullptr);
    ~HCAboutBoxController() override;

    // The box, built on first use.
    QDialog* window();
    void showWindow();

    QLabel* appNameTextField() const;
    QLabel* versionTextField() const;
    QLabel* homePageTextView() const;
    HCCreditsTextView* creditsTextView() const;

    static QString homePage();
    // The version this build was made as.
    static QString version();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowDidLoad();
    void windowWillClose();

    std::unique_ptr<Ui::HCAboutBox> m_ui;
    QPointer<QDialog> m_window;
};
