// Compiled by the test command only, never linked: proves that a catalogued statement with
// the wrong arguments does not build. KUVO_CASE picks the statement; the test reads the
// compiler's message.
#include "KLog.h"
#include "KMessages.h"

void KMessagesArgCheck(const char *A, const char *B, const char *C)
{
#if KUVO_CASE == 0
  // Right: two values for the two-value template, context after them.
  KLOGEVENT(KWM_TESTING_ERROR, A, B, KLogExtra(C));
  KLOGEVENT(KWM_INVALID_ARG_VALUE);
#elif KUVO_CASE == 1
  KLOGEVENT(KWM_TESTING_INFO, A, B, C); // the template takes four
#elif KUVO_CASE == 2
  KLOGEVENT(KWM_TESTING_ERROR, A, B, C); // the template takes two
#elif KUVO_CASE == 3
  KLOGEVENT(KWM_TESTING_ERROR, A, KLogExtra(C), B); // context before a template value
#endif
}
