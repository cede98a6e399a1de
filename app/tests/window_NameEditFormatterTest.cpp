// Typing into entry names: only what is typed is judged.
#include "HCNameEditFormatter.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

TEST(HCNameEditFormatter, JudgesOnlyTheTypedTextAndTurnsEverySlashIntoAColon)
{
    struct Case {
        const char* what;
        QString start;
        std::function<void(QLineEdit&)> edit;
        QString result;
    };
    const Case cases[] = {
        {"typing after a backslash already there", "a\\b", [](QLineEdit& f) { QTest::keyClicks(&f, "x"); }, "a\\bx"},
        {"deleting next to it", "a\\b", [](QLineEdit& f) { QTest::keyClick(&f, Qt::Key_Backspace); }, "a\\"},
        {"a typed slash", "name", [](QLineEdit& f) { QTest::keyClicks(&f, "/"); }, "name:"},
        {"a typed backslash", "name", [](QLineEdit& f) { QTest::keyClicks(&f, "\\"); }, "name"},
        {"a pasted name with two slashes", "", [](QLineEdit& f) { f.insert("x/y/z"); }, "x:y:z"},
        {"a pasted name with a backslash", "n", [](QLineEdit& f) { f.insert("p/q\\r"); }, "n"},
        {"typing in the middle", "a\\c", [](QLineEdit& f) { f.setCursorPosition(2); QTest::keyClicks(&f, "b/"); }, "a\\b:c"},
    };
    HCNameEditFormatter formatter;
    for (const Case& c : cases) {
        QLineEdit field;
        field.setText(c.start);
        field.setValidator(&formatter);
        HCNameEditFormatter::follow(&field);
        field.show();
        QApplication::setActiveWindow(&field);
        field.setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == &field; }, 1000)) << c.what;
        field.end(false);
        c.edit(field);
        EXPECT_EQ(field.text().toStdString(), c.result.toStdString()) << c.what;
    }
}
