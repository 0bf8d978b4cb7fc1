#pragma once
// Message maps: a class lists the messages and commands it handles in a static table
// (BEGIN_MESSAGE_MAP ...), searched along its chain of base classes.
#include <windows.h>

class CCmdTarget;

typedef void (CCmdTarget::*AFX_PMSG)();

enum AfxSig {
    AfxSig_vv,      // void ()                  commands, notifications, WM_PAINT, WM_CLOSE
    AfxSig_vwl,     // void (UINT, LPARAM)      WM_SYSCOMMAND
    AfxSig_hv,      // HCURSOR ()               WM_QUERYDRAGICON
};

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // WM_COMMAND for commands and control notifications
    UINT nCode;     // notification code (0 for menu commands and BN_CLICKED)
    UINT nID;       // command or control id
    AfxSig nSig;
    AFX_PMSG pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                         \
protected:                                            \
    static const AFX_MSGMAP* GetThisMessageMap();     \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                   \
    {                                                                                 \
        typedef theClass ThisClass;                                                   \
        typedef baseClass TheBaseClass;                                               \
        static const AFX_MSGMAP_ENTRY entries[] = {

#define END_MESSAGE_MAP()                                                   \
        {0, 0, 0, AfxSig_vv, nullptr}                                       \
        };                                                                  \
        static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries}; \
        return &map;                                                        \
    }

#define AFX_VV(fn) static_cast<AFX_PMSG>(static_cast<void (ThisClass::*)()>(&ThisClass::fn))
#define ON_COMMAND(id, fn) {WM_COMMAND, 0, (UINT)(id), AfxSig_vv, AFX_VV(fn)},
#define ON_BN_CLICKED(id, fn) {WM_COMMAND, BN_CLICKED, (UINT)(id), AfxSig_vv, AFX_VV(fn)},
#define ON_EN_CHANGE(id, fn) {WM_COMMAND, EN_CHANGE, (UINT)(id), AfxSig_vv, AFX_VV(fn)},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, AfxSig_vv, AFX_VV(OnPaint)},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, AfxSig_vv, AFX_VV(OnClose)},
#define ON_WM_SYSCOMMAND()                                                                  \
    {WM_SYSCOMMAND, 0, 0, AfxSig_vwl,                                                       \
     reinterpret_cast<AFX_PMSG>(static_cast<void (ThisClass::*)(UINT, LPARAM)>(&ThisClass::OnSysCommand))},
#define ON_WM_QUERYDRAGICON()                                                               \
    {WM_QUERYDRAGICON, 0, 0, AfxSig_hv,                                                     \
     reinterpret_cast<AFX_PMSG>(static_cast<HCURSOR (ThisClass::*)()>(&ThisClass::OnQueryDragIcon))},

// Anything that receives commands through a message map: windows and the application.
class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    // Runs the handler of the command (id, notification code) if the class chain lists one.
    virtual BOOL OnCmdMsg(UINT nID, int nCode);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    const AFX_MSGMAP_ENTRY* FindEntry(UINT message, UINT code, UINT id) const;
};
