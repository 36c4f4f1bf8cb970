// The one instance of each caller record.
#include "kit/run/records.h"

PcbSysRecord pcbsys;
UserRecord user_record;
