file(REMOVE_RECURSE
  "libkuvo_kcom.a"
)
