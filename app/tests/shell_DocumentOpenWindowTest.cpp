// The open window: it grows to ask a question keeping its top edge and its
// horizontal centre, runs modally until the answer, stores the answer and
// shrinks back to its progress page before the listing goes on.
#include "HCDocument.h"
#include "HCOpenDocTabView.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {
// A tool tip as it shows: markup taken as markup.
QString shownText(const QString& toolTip)
{
    QTextDocument shown;
    shown.setHtml(toolTip);
    return shown.toPlainText();
}

class WindowDocument : public HCDocument {
public:
    using HCDocument::closeOpenWindow;
    using HCDocument::showOpenWindow;

    template <typename T> T* part(const char* name) const { return openWindow()->findChild<T*>(name); }

    // Shows the question and answers it from inside the modal run; a run
    // that never ends is broken off after a few seconds.
    bool ask(int tab, std::function<void()> answer)
    {
        bool answered = false;
        QTimer::singleShot(0, this, [&] {
            answer();
            answered = true;
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, this, [this] { closeOpenWindow(); });
        watchdog.start(5000);
        showTabWithIndex(tab);
        const bool ended = watchdog.isActive();
        watchdog.stop();
        return answered && ended;
    }
};

TEST(DocumentOpenWindowTest, PasswordQuestionGrowsAsksAndShrinksBack)
{
    WindowDocument doc;
    doc.showOpenWindow("/archives/secret files.rar");
    QDialog* window = doc.openWindow();
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Halcyon");
    EXPECT_EQ(window->size(), QSize(320, 67));
    EXPECT_EQ(shownText(doc.part<QLabel>("openFileTextField")->toolTip()), "Opening file \"secret files.rar\"");
    const QRect before = window->geometry();

    const QString password = QString::fromUtf8("pässwörd ✓");
    QRect asking;
    ASSERT_TRUE(doc.ask(1, [&] {
        asking = window->geometry();
        EXPECT_EQ(doc.part<QLabel>("passwordInfoTextField")->text(),
                  "Password required to open file \"secret files.rar\".");
        doc.part<QLineEdit>("passwordTextField")->setText(password);
        doc.part<QPushButton>("passwordOKButton")->click();
    }));
    EXPECT_EQ(asking.size(), QSize(420, 174));
    EXPECT_EQ(asking.top(), before.top());
    EXPECT_EQ(asking.left(), before.left() - 50);
    EXPECT_EQ(window->size(), QSize(320, 67));
    EXPECT_EQ(doc.openTabView()->currentIndex(), 0);

    const QVariantMap parameters = doc.fileParameters();
    EXPECT_EQ(parameters.keys(), QStringList{HCFilePasswordKey});
    EXPECT_EQ(HCPasswordFromData(parameters[HCFilePasswordKey].toByteArray()), password);
    doc.closeOpenWindow();
}

TEST(DocumentOpenWindowTest, DiskImageModeQuestionStoresTheChosenTag)
{
    WindowDocument doc;
    doc.showOpenWindow("/images/disk.dmg");
    QSize asking;
    ASSERT_TRUE(doc.ask(2, [&] {
        asking = doc.openWindow()->size();
        EXPECT_EQ(doc.part<QLabel>("openTypeInfoTextField")->text(), "Choose how to open disk image \"disk.dmg\".");
        doc.part<QRadioButton>("openReadWriteCell")->setChecked(true);
        doc.part<QPushButton>("openTypeOKButton")->click();
    }));
    EXPECT_EQ(asking, QSize(420, 191));
    EXPECT_NE(doc.openType(), HCOpenReadOnlyTag);

    ASSERT_TRUE(doc.ask(2, [&] {
        doc.part<QRadioButton>("openReadOnlyCell")->setChecked(true);
        doc.part<QPushButton>("openTypeOKButton")->click();
    }));
    EXPECT_EQ(doc.openType(), HCOpenReadOnlyTag);
    EXPECT_TRUE(doc.fileParameters().isEmpty());
    doc.closeOpenWindow();
}

TEST(DocumentOpenWindowTest, EscapeDeclinesWithoutAnAnswerAndTheWindowStays)
{
    WindowDocument doc;
    doc.setFileParameters({{HCFilePasswordKey, HCPasswordData("earlier")}});
    doc.showOpenWindow("/archives/locked.rar");
    ASSERT_TRUE(doc.ask(1, [&] { QTest::keyClick(doc.part<QLineEdit>("passwordTextField"), Qt::Key_Escape); }));
    EXPECT_EQ(HCPasswordFromData(doc.fileParameters()[HCFilePasswordKey].toByteArray()), "earlier");
    EXPECT_TRUE(doc.openWindow()->isVisible());
    EXPECT_EQ(doc.openWindow()->size(), QSize(320, 67));
    doc.closeOpenWindow();
}

}  // namespace

TEST(DocumentOpenWindowTest, AFileNameIsShownAsItIsNeverAsMarkup)
{
    WindowDocument doc;
    const QString name = "<b>bold<img src=x>.zip";
    doc.showOpenWindow("/archives/" + name);
    ASSERT_NE(doc.openWindow(), nullptr);
    for (const char* label : {"openFileTextField", "passwordInfoTextField", "openTypeInfoTextField"})
        EXPECT_EQ(doc.part<QLabel>(label)->textFormat(), Qt::PlainText) << label;
    EXPECT_EQ(shownText(doc.part<QLabel>("openFileTextField")->toolTip()), "Opening file \"" + name + "\"");
    doc.closeOpenWindow();
}
