#pragma once
// The result of one run, and how the results of its steps combine.

namespace rar {

enum RarExitCode : int {
    RarExitSuccess = 0,
    RarExitWarning = 1,
    RarExitFatal = 2,
    RarExitCRC = 3,
    RarExitWrongPassword = 4,
    RarExitWrite = 6,
    RarExitOpen = 7,
    RarExitUsage = 8,
    RarExitMemory = 9,
    RarExitCreate = 10,
    RarExitAborted = 255,
};

// The code of one run. Lives in the run, never in the process, so that runs on
// different threads cannot see each other's results.
class RarErrorState {
public:
    // A warning or an abort only while nothing was recorded; a fatal error over a
    // warning; every other code over whatever was recorded.
    void SetErrorCode(RarExitCode code)
    {
        switch (code) {
        case RarExitWarning:
        case RarExitAborted:
            if (m_code == RarExitSuccess)
                m_code = code;
            break;
        case RarExitFatal:
            if (m_code == RarExitSuccess || m_code == RarExitWarning)
                m_code = code;
            break;
        default:
            m_code = code;
            break;
        }
    }
    RarExitCode GetErrorCode() const { return m_code; }

private:
    RarExitCode m_code = RarExitSuccess;
};

// Thrown inside a run to end it with a code; caught by Unrar::Run.
struct RarExit {
    RarExitCode code;
};

}  // namespace rar
