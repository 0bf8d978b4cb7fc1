#pragma once
// What a run shares with the library's status callback: the byte counts behind the overall bar,
// the flags that carry a close of the window into the library and out again, the diskette count
// of the program run, and the parts of the window that the events move. The main dialog owns the
// one object; the library's callbacks reach the window through it alone.
#include "../framework/Framework.h"

class CRunState {
public:
    long long m_grandTotal = 0;  // bytes the current run processes
    long long m_doneBytes = 0;   // bytes of the files finished in the current run
    int m_idle = 1;              // 1 while no run is inside the library
    int m_cancel = 0;            // 1 once a run is to stop; never set back
    int m_engineError = 0;       // 1 when the run was stopped by a library error, not by the user
    int g_diskNumber = 0;        // new-diskette prompts shown in this program run
    int g_diskFull = 0;          // 1 after a disk-full message until the next new-diskette event
    bool m_engineBusy = false;   // a library job is open (a run or a listing): no second one may begin

    // The window parts that the events move, bound when the window opens.
    struct Window {
        CWnd* owner = nullptr;    // the main dialog: owns the boxes, repainted after each
        CWnd* status = nullptr;   // the status line under the tabs
        CProgressCtrl* backupFile = nullptr;
        CProgressCtrl* backupTotal = nullptr;
        CProgressCtrl* restoreFile = nullptr;
        CProgressCtrl* restoreTotal = nullptr;
    } m_window;
};

// The library's callbacks take no pointer of the caller's, so this is how they find the run.
extern CRunState* g_pRunState;
