# Runs `kuvo --eventdictionary` and checks its exit status, the document's first lines, one
# known event block and the closing line. Invoked as: cmake -DKUVO=<server> -P <this file>
if(NOT KUVO)
  message(FATAL_ERROR "KUVO (path of the server) is not set")
endif()

execute_process(COMMAND "${KUVO}" --eventdictionary
                OUTPUT_VARIABLE Out ERROR_VARIABLE Err RESULT_VARIABLE Rc)
if(NOT Rc EQUAL 0)
  message(FATAL_ERROR "exit status ${Rc}, expected 0; standard error: ${Err}")
endif()

set(Head [=[<?xml version="1.0" encoding="ISO-8859-1"?>
<?xml-stylesheet type="text/xsl" href="eventDictionary.xsl"?>
<xml>
  <Event>
    <Code>0x2100c001</Code>
    <EscalationLevel>INTERNAL</EscalationLevel>
    <Topic>system.kuvo</Topic>
    <Severity>ERROR</Severity>
    <EventName>KWM_NOT_IMPLEMENTED</EventName>
    <MessageTemplate><![CDATA[Function %s has not been implemented yet.]]></MessageTemplate>
]=])
string(FIND "${Out}" "${Head}" At)
if(NOT At EQUAL 0)
  message(FATAL_ERROR "the dictionary does not start with the expected lines")
endif()

set(Block [=[
  <Event>
    <Code>0x2100a731</Code>
    <EscalationLevel>ADMIN</EscalationLevel>
    <Topic>system.kuvo</Topic>
    <Severity>ERROR</Severity>
    <EventName>KWM_MEMORY_ALLOCATION_FAILURE_MALLOC</EventName>
    <MessageTemplate><![CDATA[Failure allocating memory (malloc), allocating '%s' bytes, errno: %s (%s).]]></MessageTemplate>
]=])
string(FIND "${Out}" "${Block}" At)
if(At EQUAL -1)
  message(FATAL_ERROR "the event block of KWM_MEMORY_ALLOCATION_FAILURE_MALLOC is missing")
endif()

string(LENGTH "${Out}" Len)
math(EXPR TailAt "${Len} - 7")
string(SUBSTRING "${Out}" ${TailAt} 7 Tail)
if(NOT Tail STREQUAL "</xml>\n")
  message(FATAL_ERROR "the dictionary does not end with </xml>")
endif()
