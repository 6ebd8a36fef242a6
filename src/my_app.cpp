#include "my_app.h"
