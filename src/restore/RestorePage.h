#pragma once
// The restore page: the archive chosen and listed into the catalogue, the entries chosen from it,
// the destination, and the run that restores them. It sees its own controls, the run state and
// the companion program's data folder; the main dialog, made of its two pages, hands it those and
// routes its messages to it.
#include "../engine/RunState.h"
#include "../framework/Framework.h"
#include "Catalog.h"

class CRestorePage {
public:
    CCatalog m_restoreCatalog;   // hidden: every entry of the chosen archive, size as item data
    CString m_archivePath;       // the archive last chosen on this page
    CListBox m_restoreList;
    CButton m_restoreGroup;
    CButton m_restoreStart;
    CProgressCtrl m_restoreFileProgress;
    CProgressCtrl m_restoreTotalProgress;

protected:
    CRestorePage(CWnd& window, CRunState& run, const CString& dataPath);

    void BindRestoreControls(CDataExchange* pDX);
    // What New empties on this page: both bars, the destination and the list; the catalogue stays.
    void ClearRestorePage();

    void OnRestoreBrowse();
    void OnRestoreSelect();
    void OnRestoreStart();
    void OnChangeRestoreDest();

    CAnimateCtrl m_restoreAnimate;   // hidden except while a restore runs

private:
    CWnd& m_window;
    CRunState& m_run;
    const CString& m_dataPath;
    CEdit m_restoreDest;
    CButton m_restoreSelect;
    CButton m_restoreBrowse;
    CButton m_restoreProgressGroup;
    CButton m_restoreDestGroup;
};
