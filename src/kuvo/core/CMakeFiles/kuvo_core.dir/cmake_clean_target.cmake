file(REMOVE_RECURSE
  "libkuvo_core.a"
)
