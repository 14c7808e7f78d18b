// The class of the COM tests' class library (qkcomtestlib.so).
#pragma once

#include "qkwin/com.h"

inline constexpr CLSID CLSID_ComProbe = qk::com::guid("8FA0D913-D77C-4FC3-A8BC-81F6D5AB4B14");
inline constexpr IID IID_IComProbe = qk::com::guid("DB481342-C429-4656-BDC7-190501E35C94");

struct IComProbe : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Twice(LONG value, LONG *result) = 0; // 7
    virtual HRESULT STDMETHODCALLTYPE LiveObjects(LONG *count) = 0;        // 8
};
