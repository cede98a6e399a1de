/*
 * Keeps the counters behind progress reports and decides when Callback is called. Init starts an
 * action and takes the step from the type, so m_iType has to be set before it; RequestCallback
 * then gathers progress and passes it on through CallCallback, and RequestLastCallback reports
 * what is left. The totals over several actions live in m_pMultiActionsInfo, from MultiActionsInit
 * to MultiActionsEnd.
 */
#include "ZipCallback.h"

CZipCallback::~CZipCallback() = default;

CZipActionCallback::CZipActionCallback() = default;

CZipActionCallback::~CZipActionCallback()
{
    delete m_pMultiActionsInfo;
}

void CZipActionCallback::InitMultiActionsInfo()
{
    delete m_pMultiActionsInfo;
    m_pMultiActionsInfo = new CMultiActionsInfo;
}

void CZipActionCallback::MultiActionsInit(ZIP_SIZE_TYPE totalFiles, ZIP_SIZE_TYPE totalBytes, int reactType)
{
    InitMultiActionsInfo();
    m_pMultiActionsInfo->m_uTotalFilesToProcess = totalFiles;
    m_pMultiActionsInfo->m_uTotalBytesToProcess = totalBytes;
    m_pMultiActionsInfo->m_iReactType = reactType;
}

void CZipActionCallback::Init(const char* fileInZip, const char* externalFile)
{
    m_szFileInZip = fileInZip;
    m_szExternalFile = externalFile;
    m_uTotalToProcess = 0;
    m_uProcessed = 0;
    int step = GetStepSize();
    m_iStep = step > 0 ? step : 1;
    m_iCachedStepCount = 1;
    m_uAccumulated = 0;
    // The totals count only actions of the type they were set up for; others leave them untouched.
    if (m_pMultiActionsInfo)
        m_pMultiActionsInfo->m_bActive = m_iType == m_pMultiActionsInfo->m_iReactType;
}

bool CZipActionCallback::MultiActionsNext()
{
    if (!m_pMultiActionsInfo || !m_pMultiActionsInfo->m_bActive)
        return true;
    ++m_pMultiActionsInfo->m_uFilesProcessed;
    return Callback(0);
}

void CZipActionCallback::MultiActionsEnd()
{
    delete m_pMultiActionsInfo;
    m_pMultiActionsInfo = nullptr;
}

int CZipActionCallback::GetStepSize()
{
    return m_iType == cbDeleteCnt || m_iType == cbSave || m_iType == cbCalculateForMulti ? 256 : 1;
}

bool CZipActionCallback::CallCallback(ZIP_SIZE_TYPE progress)
{
    m_uProcessed += progress;
    if (m_pMultiActionsInfo && m_pMultiActionsInfo->m_bActive)
        m_pMultiActionsInfo->m_uBytesProcessed += progress;
    return Callback(progress);
}

bool CZipActionCallback::RequestCallback(ZIP_SIZE_TYPE progress)
{
    if (progress == 0)
        return true;
    if (m_iStep == 1)
        return CallCallback(progress);
    m_uAccumulated += progress;
    // With a step of 256 the first 255 calls just add up, and the 256th reports the sum of all of
    // them.
    if (m_iCachedStepCount < m_iStep) {
        ++m_iCachedStepCount;
        return true;
    }
    ZIP_SIZE_TYPE pending = m_uAccumulated;
    m_iCachedStepCount = 1;
    m_uAccumulated = 0;
    return CallCallback(pending);
}

bool CZipActionCallback::RequestLastCallback(ZIP_SIZE_TYPE progress)
{
    ZIP_SIZE_TYPE pending = m_uAccumulated + progress;
    m_iCachedStepCount = 1;
    m_uAccumulated = 0;
    // Nothing is left when the last report fell exactly on a step.
    if (pending == 0)
        return true;
    return CallCallback(pending);
}
