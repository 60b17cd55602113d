file(REMOVE_RECURSE
  "libkuvo_req.a"
)
