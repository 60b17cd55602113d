file(REMOVE_RECURSE
  "libkuvo_stat.a"
)
