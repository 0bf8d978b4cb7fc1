#pragma once
// The small window shown while a run inside the library is being stopped.
#include "../framework/Framework.h"

class CWaitDlg : public CDialog {
public:
    CWaitDlg() = default;

protected:
    BOOL OnInitDialog() override;
};
