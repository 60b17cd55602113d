// Module "odbc": the ODBC driver manager's functions for the ODBC back-end
// (include/KDBODBCLib.h).
#include "KDBODBCLib.h"

#include "KUModule.h"

namespace {
const kdbodbclib_t Lib = {
    KUVO_MODULE_ABI,
    ::SQLAllocHandle,
    ::SQLBindCol,
    ::SQLBindParameter,
    ::SQLDisconnect,
    ::SQLDriverConnect,
    ::SQLEndTran,
    ::SQLExecDirect,
    ::SQLExecute,
    ::SQLFetch,
    ::SQLFreeHandle,
    ::SQLFreeStmt,
    ::SQLGetConnectAttr,
    ::SQLGetData,
    ::SQLGetDiagRec,
    ::SQLNumResultCols,
    ::SQLPrepare,
    ::SQLRowCount,
    ::SQLSetConnectAttr,
    ::SQLSetEnvAttr,
};
} // namespace

extern "C" __attribute__((visibility("default"))) const void *KuvoModule_odbc() { return &Lib; }
