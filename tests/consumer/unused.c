/* A parameter left unused, which -Wextra warns of: the consumer's build
 * fails here if zembrik's own warnings and -Werror reach its targets. */
int consumer_unused_parameter(int value);
int consumer_unused_parameter(int value) { return 0; }
