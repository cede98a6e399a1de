// A disk-image document as the window makes it, opening images in the mode
// given (read-only by default) without asking; its open window shows while
// it lists, as the user sees it.
#pragma once

#include "HCDmgDiskModel.h"
#include "HCDmgTreeModel.h"
#include "HCDocument.h"

#include <cstdio>
#include <memory>

class BenchDmgDocument : public HCDocument {
public:
    int mode = HCOpenReadOnlyTag;

protected:
    class Disk : public HCDmgDiskModel {
    public:
        Disk(HCDocument* document, int mode) : HCDmgDiskModel(document), m_mode(mode) {}

    protected:
        int openModePreference() const override { return m_mode; }

    private:
        int m_mode;
    };
    bool makeModels(const QString&, bool) override
    {
        setModels(std::make_unique<HCDmgTreeModel>(this), std::make_unique<Disk>(this, mode));
        return true;
    }
    void presentOpenFailure(const QString&) override
    {
        std::fprintf(stderr, "cannot open: %s\n", qPrintable(diskModel()->openFailureReason()));
    }
};
