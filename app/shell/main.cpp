/*
 * Hands the arguments to app_main; its result becomes the exit status.
 */
#include "app/shell/app_main.h"

int main(int argc, char** argv) {
    return melodane::shell::app_main(argc, argv);
}
