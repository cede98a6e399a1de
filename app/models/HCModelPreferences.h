#pragma once
// What the archive models read of the user's preferences. The application's
// preferences model provides it, and so does the plug-in's; the models know
// no more of either.

#include <functional>

class HCModelPreferences {
public:
    virtual ~HCModelPreferences();

    virtual bool showInvisibleFiles() const = 0;
    virtual bool deleteAfterArchiving() const = 0;
    virtual bool deleteAfterExtracting() const = 0;
    // A choice tag: read-only (30012), read-write (30011) or ask (30001).
    virtual int openDMGAsReadOnly() const = 0;
    virtual int tarGzipCompressionLevel() const = 0;
    virtual int tarBzipCompressionLevel() const = 0;
    virtual int tarUnixCompressionLevel() const = 0;

    // The application's preferences, as the shell hands them out; nullptr
    // where there are none (tests, the plug-in's own documents).
    using Provider = std::function<HCModelPreferences*()>;
    static Provider& applicationProvider();
    static HCModelPreferences* application();
};
