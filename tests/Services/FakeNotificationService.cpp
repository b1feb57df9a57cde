#include "FakeNotificationService.h"
