/*
 * Supplies the size-specific reads and writes that HCSumUpTree needs to total packed or unpacked
 * sizes into each folder's record.
 */
#include "HCTreeSizes.h"

quint64 HCSumPackedSizes(VFNode* top, bool withFolderPartners)
{
    return HCSumUpTree(
        top,
        [withFolderPartners](const HCEntryRecord* r, bool total) -> quint64 {
            if (total)
                return r->packedNumber();
            // With a partner of 10 and children of 5 and 7, a folder stores 22, or 12 without
            // partners.
            return withFolderPartners ? r->resForkPackedNumber() : 0;
        },
        [](HCEntryRecord* r, quint64 total) {
            r->setPackedNumber(total);
            r->setPackedText();
        });
}

quint64 HCSumUnpackedSizes(VFNode* top)
{
    return HCSumUpTree(
        top, [](const HCEntryRecord* r, bool total) -> quint64 { return total ? r->sizeNumber() : 0; },
        [](HCEntryRecord* r, quint64 total) {
            // Runs for leaves too, which get their own number back.
            r->setSizeNumber(total);
            r->setSizeText();
        });
}
