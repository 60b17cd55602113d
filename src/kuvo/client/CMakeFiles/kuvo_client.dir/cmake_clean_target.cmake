file(REMOVE_RECURSE
  "libkuvo_client.a"
)
