// libdd.so takes all its code from dd_core; this file only gives the shared library a source.
#include "dd/dd.h"
