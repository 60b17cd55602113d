// Parameter display helpers: the name array KParam and the listing line formatters.
#include "KCfgShow.h"

#include <cstdio>
#include <cstring>

#include "KCfg.h"

const char *KParam[KMAX_PARAMNAME];

void KParamReset()
{
  for (int I = 0; I < KMAX_PARAMNAME; I++)
    KParam[I] = nullptr;
}

int KUBuildPList(const kcfg_t *Cfg, const char **PList)
{
  if (Cfg == nullptr || PList == nullptr)
    return FAILURE;
  for (int R = 0; Cfg[R].Name != nullptr; R++) {
    // Compared as an integer: the enumeration's own range says nothing about the table's.
    const int I = static_cast<int>(Cfg[R].PIndex);
    if (I >= 0 && I < KMAX_PARAMNAME)
      PList[I] = Cfg[R].Name;
  }
  return SUCCESS;
}

// Spaces to pad a name of NameLen characters in a field of Width; none when it does not fit.
static int __Pad(int Width, size_t NameLen)
{
  int Pad = Width - (int)NameLen;
  return Pad > 0 ? Pad : 0;
}

// Writes "Name" padded to the column, two spaces and Value into Line (Size bytes).
static const char *__Plain(char *Line, int Size, const char *Name, const char *Value)
{
  if (Name == nullptr) {
    Line[0] = '\0';
    return Line;
  }
  snprintf(Line, Size, "%s%*s  %s\n", Name, __Pad(KCFG_SHOW_COLUMN, strlen(Name)), "", Value);
  return Line;
}

// "Name[Index]" padded: Width counts the name and the index, Used what is already taken.
static const char *__Indexed(char *Line, int Size, const char *Name, const char *Index,
                             int Width, size_t Used, const char *Value)
{
  if (Name == nullptr) {
    Line[0] = '\0';
    return Line;
  }
  snprintf(Line, Size, "%s[%s]%*s  %s\n", Name, Index, __Pad(Width, Used), "", Value);
  return Line;
}

const char *KUShowString(const char *Name, const char *Val)
{
  static char Line[KMAX_LINE];
  return __Plain(Line, sizeof(Line), Name, Val != nullptr ? Val : "");
}

const char *KUShowInt(const char *Name, int Val)
{
  static char Line[KMAX_LINE];
  char V[32];
  snprintf(V, sizeof(V), "%d", Val);
  return __Plain(Line, sizeof(Line), Name, V);
}

const char *KUShowOctal(const char *Name, int Val)
{
  static char Line[KMAX_LINE];
  char V[32];
  snprintf(V, sizeof(V), "%o", (unsigned int)Val);
  return __Plain(Line, sizeof(Line), Name, V);
}

const char *KUShowLong(const char *Name, long Val)
{
  static char Line[KMAX_LINE];
  char V[32];
  snprintf(V, sizeof(V), "%ld", Val);
  return __Plain(Line, sizeof(Line), Name, V);
}

const char *KUShowDouble(const char *Name, double Val)
{
  static char Line[KMAX_LINE];
  char V[64];
  snprintf(V, sizeof(V), "%g", Val);
  return __Plain(Line, sizeof(Line), Name, V);
}

// The numeric-index forms pad as if the index had one digit (27 minus the name).
const char *KUShowIArray(const char *Name, int PIndex, int Val)
{
  static char Line[KMAX_LINE];
  char I[32], V[32];
  snprintf(I, sizeof(I), "%d", PIndex);
  snprintf(V, sizeof(V), "%d", Val);
  return __Indexed(Line, sizeof(Line), Name, I, KCFG_SHOW_COLUMN - 3,
                   Name != nullptr ? strlen(Name) : 0, V);
}

const char *KUShowSArray(const char *Name, int PIndex, const char *Val)
{
  static char Line[KMAX_LINE];
  char I[32];
  snprintf(I, sizeof(I), "%d", PIndex);
  return __Indexed(Line, sizeof(Line), Name, I, KCFG_SHOW_COLUMN - 3,
                   Name != nullptr ? strlen(Name) : 0, Val != nullptr ? Val : "");
}

const char *KUShowFArray(const char *Name, int PIndex, double Val)
{
  static char Line[KMAX_LINE];
  char I[32], V[64];
  snprintf(I, sizeof(I), "%d", PIndex);
  snprintf(V, sizeof(V), "%-6.2f", Val);
  return __Indexed(Line, sizeof(Line), Name, I, KCFG_SHOW_COLUMN - 3,
                   Name != nullptr ? strlen(Name) : 0, V);
}

// The string-index forms pad by 28 minus the name and the index name.
const char *KUShowSLArray(const char *Name, const char *IndexName, long LVal, char *Buffer,
                          int BufSize)
{
  static char Line[KMAX_LINE];
  char *Out = Buffer != nullptr ? Buffer : Line;
  int Size = Buffer != nullptr ? BufSize : (int)sizeof(Line);
  if (Out == nullptr || Size <= 0)
    return "";
  const char *I = IndexName != nullptr ? IndexName : "";
  char V[32];
  snprintf(V, sizeof(V), "%ld", LVal);
  return __Indexed(Out, Size, Name, I, KCFG_SHOW_COLUMN - 2,
                   (Name != nullptr ? strlen(Name) : 0) + strlen(I), V);
}

const char *KUShowSSArray(const char *Name, const char *IndexName, const char *ValLine,
                          char *Buffer, int BufSize)
{
  if (Buffer == nullptr || BufSize <= 0)
    return "";
  const char *I = IndexName != nullptr ? IndexName : "";
  return __Indexed(Buffer, BufSize, Name, I, KCFG_SHOW_COLUMN - 2,
                   (Name != nullptr ? strlen(Name) : 0) + strlen(I),
                   ValLine != nullptr ? ValLine : "");
}

const char *KUShowValue(const char *Name, const char *Val)
{
  if (Val != nullptr && Val[0] != '\0' && KCfgParamIsSecret(Name))
    return "*****";
  return Val;
}
