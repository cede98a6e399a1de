/*
 * Two exception types for misuse of the browser, each handing its fixed kReason text to
 * std::logic_error, so what() returns that text and one handler for std::logic_error catches both.
 */
#pragma once
// Misuse of the browser by its caller or its delegate.

#include <stdexcept>

class VABrowserIllegalEditColumnAndRow : public std::logic_error {
public:
    VABrowserIllegalEditColumnAndRow() : std::logic_error(kReason) {}
    static constexpr const char* kName = "VABrowserIllegalEditColumnAndRow";
    static constexpr const char* kReason = "Bla, bla, bla, put                 something meaningfull here!";
};

// Comes from the matrix's dragKindForDelegate() when a delegate has both kinds of drag-source
// method.
class VABrowserIllegalDelegateException : public std::logic_error {
public:
    VABrowserIllegalDelegateException() : std::logic_error(kReason) {}
    static constexpr const char* kName = "VABrowserIllegalDelegateException";
    static constexpr const char* kReason =
        "VABrowser object \t\t\t\t\t\tdelegate implements both non-PromisedFilesDragType method and "
        "\t\t\t\t\t\tPromisedFilesDragType methods";
};
