/*
 * Keeps one file-local pointer to the module object, set by its constructor; the queries for
 * window, instance and name still answer while it is null.
 */
#include "Module.h"

namespace {
CModule* g_module = nullptr;
}

CModule::CModule() { g_module = this; }

CModule::~CModule()
{
    if (g_module == this) g_module = nullptr;
}

CModule* AfxGetModule() { return g_module; }
CWnd* AfxGetMainWnd() { return g_module ? g_module->m_pMainWnd : nullptr; }
HINSTANCE AfxGetInstanceHandle() { return g_module && g_module->m_hInstance ? g_module->m_hInstance : ::GetModuleHandleA(nullptr); }
const char* AfxGetAppName() { return g_module ? (const char*)g_module->m_strAppName : ""; }
