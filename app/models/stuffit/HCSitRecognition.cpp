// Recognising the classic Mac formats by content, for files whose name does
// not tell (MacBinary files are often called ".bin").
#include "HCSitDiskModel.h"

#include "XadEngine.h"

#include <QFile>

bool HCSitDiskModel::recognizesFile(const QString& path)
{
    constexpr int32_t kLibraryVersion = 12;
    xadLibraryBase* base = xadOpenLibrary(kLibraryVersion);
    if (!base)
        return false;
    bool known = false;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // As much as the engine's clients look at, as a listing gives them.
        const QByteArray head = file.read(qint64(base->largestRecogSize));
        known = !head.isEmpty() && xadRecogFileA(base, quint64(head.size()), head.constData(), nullptr) != nullptr;
    }
    xadCloseLibrary(base);
    return known;
}
