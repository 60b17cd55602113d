file(REMOVE_RECURSE
  "libkuvo_cred.a"
)
