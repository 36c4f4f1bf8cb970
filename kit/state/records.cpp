// The one instance of each caller record.
#include "kit/state/records.h"

PcbSysRecord pcbsys;
UserRecord user_record;
