file(REMOVE_RECURSE
  "libkuvo_rsv.a"
)
