#include "ui/settings_page.h"
