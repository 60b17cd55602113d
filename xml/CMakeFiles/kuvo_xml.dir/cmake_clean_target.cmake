file(REMOVE_RECURSE
  "libkuvo_xml.a"
)
