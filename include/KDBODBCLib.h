// The ODBC driver manager as the ODBC back-end (KDBODBC.cpp) calls it: a table of its
// functions, filled by module "odbc" (include/KUModule.h), so that the server maps the driver
// manager only once it connects to an ODBC database. Included by the back-end and the module
// only.
#pragma once

#include <sql.h>
#include <sqlext.h>

struct kdbodbclib_t {
  int ABI; // KUVO_MODULE_ABI
  decltype(&::SQLAllocHandle) AllocHandle;
  decltype(&::SQLBindCol) BindCol;
  decltype(&::SQLBindParameter) BindParameter;
  decltype(&::SQLDisconnect) Disconnect;
  decltype(&::SQLDriverConnect) DriverConnect;
  decltype(&::SQLEndTran) EndTran;
  decltype(&::SQLExecDirect) ExecDirect;
  decltype(&::SQLExecute) Execute;
  decltype(&::SQLFetch) Fetch;
  decltype(&::SQLFreeHandle) FreeHandle;
  decltype(&::SQLFreeStmt) FreeStmt;
  decltype(&::SQLGetConnectAttr) GetConnectAttr;
  decltype(&::SQLGetData) GetData;
  decltype(&::SQLGetDiagRec) GetDiagRec;
  decltype(&::SQLNumResultCols) NumResultCols;
  decltype(&::SQLPrepare) Prepare;
  decltype(&::SQLRowCount) RowCount;
  decltype(&::SQLSetConnectAttr) SetConnectAttr;
  decltype(&::SQLSetEnvAttr) SetEnvAttr;
};
