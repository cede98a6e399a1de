// Typing into entry names: only what is typed is judged; and the button that
// never takes the focus.
#include "HCButton.h"
#include "HCNameEditFormatter.h"
#include "TestSupport.h"
#include "VABrowserCellEditor.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

// Each case starts from a name already in the field, makes one edit and compares the whole text.
// Backslashes that were there before must survive, a typed or pasted slash must become a colon,
// and an edit that brings in a backslash must be refused as a whole.
TEST(HCNameEditFormatter, JudgesOnlyTheTypedTextAndTurnsEverySlashIntoAColon)
{
    struct Case {
        const char* what;
        QString start;
        // The edit works on the live field through key events or insert(), so it takes the same
        // path through the validator as a user's input.
        std::function<void(QLineEdit&)> edit;
        QString result;
    };
    // In the last case position 2 of "a\c" lies between the backslash and the c. Typing b and then
    // a slash gives "a\b:c": the old backslash stays and only the new slash is changed. Pasting
    // "p/q\r" after "n" leaves "n", so not even the acceptable part of the paste is kept.
    const Case cases[] = {
        {"typing after a backslash already there", "a\\b", [](QLineEdit& f) { QTest::keyClicks(&f, "x"); }, "a\\bx"},
        {"deleting next to it", "a\\b", [](QLineEdit& f) { QTest::keyClick(&f, Qt::Key_Backspace); }, "a\\"},
        {"a typed slash", "name", [](QLineEdit& f) { QTest::keyClicks(&f, "/"); }, "name:"},
        {"a typed backslash", "name", [](QLineEdit& f) { QTest::keyClicks(&f, "\\"); }, "name"},
        {"a pasted name with two slashes", "", [](QLineEdit& f) { f.insert("x/y/z"); }, "x:y:z"},
        {"a pasted name with a backslash", "n", [](QLineEdit& f) { f.insert("p/q\\r"); }, "n"},
        {"typing in the middle", "a\\c", [](QLineEdit& f) { f.setCursorPosition(2); QTest::keyClicks(&f, "b/"); }, "a\\b:c"},
    };
    // One formatter serves all the fields in turn. It is declared outside the loop because a line
    // edit does not own its validator, which must outlive it.
    HCNameEditFormatter formatter;
    for (const Case& c : cases) {
        QLineEdit field;
        // The starting text goes in before the validator and follow(), so it counts as the
        // existing name and not as something typed.
        field.setText(c.start);
        field.setValidator(&formatter);
        HCNameEditFormatter::follow(&field);
        field.show();
        QApplication::setActiveWindow(&field);
        field.setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == &field; }, halcyon::test::kHangMs)) << c.what;
        // Puts the cursor at the end with nothing selected; with a selection, the first key would
        // replace the name instead of adding to it.
        field.end(false);
        c.edit(field);
        EXPECT_EQ(field.text().toStdString(), c.result.toStdString()) << c.what;
    }
}

// Unlike the test above, this one never calls follow() itself: the editor has to arrange that once
// it has its formatter and gains the focus. The backslash in "disk\name" is therefore old text,
// and only the keys sent afterwards are judged.
TEST(HCNameEditFormatter, TheColumnBrowsersEditorIsFollowedFromItsFocus)
{
    HCNameEditFormatter formatter;
    VABrowserCellEditor editor;
    editor.setFormatter(&formatter);
    editor.setStringValue("disk\\name");
    editor.show();
    QApplication::setActiveWindow(&editor);
    editor.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == &editor; }, halcyon::test::kHangMs));
    editor.end(false);
    QTest::keyClicks(&editor, "x/");
    EXPECT_EQ(editor.text().toStdString(), "disk\\namex:");
    // A refused key must leave the text exactly as the previous keys made it, including the colon.
    QTest::keyClicks(&editor, "\\");
    EXPECT_EQ(editor.text().toStdString(), "disk\\namex:");
}

// Qt's tab order follows the order in which the children are created, so the button sits between
// the two fields and Tab would reach it first if it accepted the focus.
TEST(HCButton, TabNeverLandsOnIt)
{
    QWidget panel;
    auto* before = new QLineEdit(&panel);
    auto* button = new HCButton("Stop", &panel);
    auto* after = new QLineEdit(&panel);
    panel.show();
    QApplication::setActiveWindow(&panel);
    before->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == before; }, halcyon::test::kHangMs));
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(button->canBecomeKeyView());
}

// The two images are told apart by cache key, which copies of an icon share, so no pixels have to
// be compared.
TEST(HCButton, ShowsItsAlternateImageOnlyWhilePressed)
{
    QPixmap off(8, 8);
    off.fill(Qt::gray);
    QPixmap on(8, 8);
    on.fill(Qt::black);
    HCButton button;
    button.setIcon(QIcon(off));
    button.setAlternateIcon(QIcon(on));
    // Read from the button before the press, as the value that the release has to bring back.
    const qint64 offKey = button.icon().cacheKey();
    button.show();
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_EQ(button.icon().cacheKey(), button.alternateIcon().cacheKey());
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(button.icon().cacheKey(), offKey);
}
