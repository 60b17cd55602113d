file(REMOVE_RECURSE
  "libkuvo_config.a"
)
