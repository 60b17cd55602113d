file(REMOVE_RECURSE
  "libkuvo_sched.a"
)
