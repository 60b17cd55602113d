file(REMOVE_RECURSE
  "libkuvo_node.a"
)
