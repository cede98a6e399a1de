#pragma once
// The engine's one exception type: a numeric cause and the file concerned.

#include "ZipString.h"

#include <exception>

class CZipException : public std::exception {
public:
    // Causes 1-99 are system error numbers; the engine's own causes follow.
    enum ZipErrors {
        noError = 0,
        genericError = 100,        // text of the system error kept with the exception
        badZipFile = 101,
        badCrc = 102,
        noCallback = 103,
        aborted = 104,
        abortedAction = 105,
        abortedSafely = 106,
        nonRemovable = 107,
        tooManyVolumes = 108,
        tooManyFiles = 109,
        tooLongData = 110,
        tooBigSize = 111,
        badPassword = 112,
        dirWithSize = 113,
        internalError = 114,
        notRemoved = 115,
        notRenamed = 116,
        platfNotSupp = 117,
        cdirNotFound = 118,
        noZip64Signature = 119,
        bytesBeforeInZip64 = 120,
        badAuthCode = 121,
        noZip64Support = 122,
        noAesSupport = 123,
        noBounds = 124,
        unsafePath = 125,          // an entry's path leads outside the destination
        unsupportedMethod = 126,   // the entry is compressed with a method the engine cannot decompress
        volumeUnreadable = 127,    // a volume of a split archive cannot be opened: the file name
                                   // names it, m_iSystemError says why
        streamEnd = 500,
        needDict = 501,
        errNo = 502,
        streamError = 503,
        dataError = 504,
        memError = 505,
        bufError = 506,
        versionError = 507,
    };

    CZipException(int cause = genericError, const char* fileName = nullptr);
    CZipException(const CZipException& other) = default;
    CZipException& operator=(const CZipException& other) = default;
    ~CZipException() override;

    // Throws an engine cause; never returns.
    [[noreturn]] static void Throw(int cause = genericError, const char* fileName = nullptr);
    // Throws a system error number. Numbers below 100 are their own cause; larger ones
    // would collide with the engine's causes and become cause 100. Either way the number
    // itself travels in m_iSystemError, so it is never mistaken for an engine cause.
    [[noreturn]] static void ThrowSystem(int errorNumber, const char* fileName = nullptr);

    CZipString GetErrorDescription() const;
    // The text of the system error this exception carries, else of the current errno.
    CZipString GetSystemErrorDescription() const;
    static CZipString GetInternalErrorDescription(int cause, bool noLoop = false);
    bool GetErrorMessage(char* buffer, unsigned int size, unsigned int* length = nullptr) const;

    // True when the cause is a system error number rather than an engine cause.
    bool IsSystemError() const { return m_iSystemError != 0; }

    CZipString m_szFileName;
    int m_iCause;
    int m_iSystemError = 0;  // errno of a system failure, 0 for engine causes

private:
    static CZipString DescribeSystemError(int errorNumber, bool noLoop);
};
