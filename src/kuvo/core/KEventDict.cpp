// The event dictionary: the whole message catalogue as an XML document, so that log readers and
// monitoring tools can decode the codes written in log lines. Texts are written as they are:
// templates and comments sit inside character-data sections.
#include "KMessages.h"

#include "kuvo-const.h"
#include "kuvo.h"

static bool __Put(FILE *Out, const char *Text)
{
  return fputs(Text, Out) != EOF;
}

// One <Event> element; false when a write fails.
static bool __PutEvent(FILE *Out, const kmessage_t &R)
{
  return __Put(Out, "  <Event>\n") &&
         fprintf(Out, "    <Code>0x%x</Code>\n", static_cast<unsigned int>(R.Code)) >= 0 &&
         fprintf(Out, "    <EscalationLevel>%s</EscalationLevel>\n",
                 KEventEscalation[R.Escalation]) >= 0 &&
         fprintf(Out, "    <Topic>%s</Topic>\n", TopicStrings[static_cast<int>(R.Topic)]) >= 0 &&
         fprintf(Out, "    <Severity>%s</Severity>\n", KLogLevel[R.Visibility]) >= 0 &&
         fprintf(Out, "    <EventName>%s</EventName>\n", R.Name) >= 0 &&
         fprintf(Out, "    <MessageTemplate><![CDATA[%s]]></MessageTemplate>\n", R.Msg) >= 0 &&
         fprintf(Out, "    <Comment><![CDATA[%s]]></Comment>\n", R.Comment) >= 0 &&
         __Put(Out, "  </Event>\n");
}

int KLogDumpEventDictionary(FILE *Out)
{
  if (Out == nullptr)
    return FAILURE;

  if (!__Put(Out, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n") ||
      !__Put(Out, "<?xml-stylesheet type=\"text/xsl\" href=\"eventDictionary.xsl\"?>\n") ||
      !__Put(Out, "<xml>\n"))
    return FAILURE;

  for (int i = 0; i < KMessageMax; i++)
    if (!__PutEvent(Out, KMessages[i]))
      return FAILURE;

  if (!__Put(Out, "</xml>\n") || fflush(Out) == EOF)
    return FAILURE;
  return SUCCESS;
}
