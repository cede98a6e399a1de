// Adding a whole folder tree, with progress over the whole run.

#include "ZipArchive.h"

namespace {

// Adds a folder's files in up to two walks over the same tree. When a cbMultiAdd callback is set,
// the first walk totals files and bytes, so that progress can be shown for the whole run; the
// second passes each file it meets to AddNewFile. Both walks take the same folder, filter and
// recursion, so that the totals describe what the second will meet.
class CCalculateAddFilesEnumerator : public ZipArchiveLib::CDirEnumerator {
public:
    CCalculateAddFilesEnumerator(const char* folder, bool recursive, CZipActionCallback* callback)
        : CDirEnumerator(folder, recursive), m_pCallback(callback)
    {
    }

    ZIP_SIZE_TYPE m_uTotalBytes = 0;
    ZIP_SIZE_TYPE m_uTotalFiles = 0;

protected:
    void OnEnumerationBegin() override
    {
        if (m_pCallback)
            m_pCallback->Init();
    }

    bool Process(const char*, const ZipArchiveLib::CFileInfo& info) override
    {
        m_uTotalBytes += info.m_uSize;
        ++m_uTotalFiles;
        return m_pCallback ? m_pCallback->RequestCallback(1) : true;
    }

    void OnEnumerationEnd(bool result) override
    {
        // With a callback, a walk that ended with false or a refused last step becomes
        // abortedSafely; without one nothing is thrown here and the result of Start has to tell.
        if (!m_pCallback)
            return;
        if (result)
            result = m_pCallback->RequestLastCallback(0);
        m_pCallback->CallbackEnd();
        if (!result)
            CZipException::Throw(CZipException::abortedSafely);
    }

private:
    CZipActionCallback* m_pCallback;
};

class CAddFilesEnumerator : public ZipArchiveLib::CDirEnumerator {
public:
    CAddFilesEnumerator(const char* folder, bool recursive, CZipArchive* archive, int level, int smartness,
                        unsigned long bufferSize, CZipActionCallback* callback)
        : CDirEnumerator(folder, recursive), m_pZip(archive), m_pMultiCallback(callback), m_iComprLevel(level),
          m_iSmartLevel(smartness), m_nBufferSize(bufferSize)
    {
    }

protected:
    bool Process(const char* path, const ZipArchiveLib::CFileInfo&) override
    {
        bool added = m_pZip->AddNewFile(path, m_iComprLevel, m_pZip->GetRootPath().empty(), m_iSmartLevel, m_nBufferSize);
        // AddNewFile has finished this file when the stop is asked for, so the archive is not left
        // with half an entry.
        if (added && m_pMultiCallback && !m_pMultiCallback->MultiActionsNext())
            CZipException::Throw(CZipException::abortedSafely);
        return added;
    }

private:
    CZipArchive* m_pZip;
    CZipActionCallback* m_pMultiCallback;
    int m_iComprLevel;
    int m_iSmartLevel;
    unsigned long m_nBufferSize;
};

}  // namespace

bool CZipArchive::AddNewFiles(const char* folder, ZipArchiveLib::CFileFilter& filter, bool recursive, int level,
                              bool skipInitialPath, int smartness, unsigned long bufferSize)
{
    CZipRootPathRestorer restorer;
    if (skipInitialPath)
        restorer.SetNewRootPath(this, folder);
    CZipActionCallback* multi = m_callbacks.Get(CZipActionCallback::cbMultiAdd);
    // Ends the multi-action on every way out, a failed count and exceptions included.
    struct MultiEnd {
        CZipActionCallback* callback;
        ~MultiEnd()
        {
            if (callback)
                callback->MultiActionsEnd();
        }
    } end{multi};
    if (multi) {
        CCalculateAddFilesEnumerator counter(folder, recursive, m_callbacks.Get(CZipActionCallback::cbCalculateForMulti));
        if (!counter.Start(filter))
            return false;
        // The counting walk fetched a callback of its own, which may be the same object, so the
        // type is set again.
        multi->m_iType = CZipActionCallback::cbMultiAdd;
        multi->MultiActionsInit(counter.m_uTotalFiles, counter.m_uTotalBytes, CZipActionCallback::cbAdd);
    }
    CAddFilesEnumerator adder(folder, recursive, this, level, smartness, bufferSize, multi);
    return adder.Start(filter);
}
