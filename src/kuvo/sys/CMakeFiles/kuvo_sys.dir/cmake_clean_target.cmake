file(REMOVE_RECURSE
  "libkuvo_sys.a"
)
