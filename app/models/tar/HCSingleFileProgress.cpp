/*
 * Keeps one shared panel maker, empty until assigned.
 */
#include "HCSingleFileProgress.h"

HCSingleFileProgress::~HCSingleFileProgress() = default;

HCSingleFileProgress::Maker& HCSingleFileProgress::maker()
{
    // Built at first call, whatever the static initialisation order.
    static Maker make;
    return make;
}
