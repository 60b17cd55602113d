file(REMOVE_RECURSE
  "libkuvo_rm.a"
)
