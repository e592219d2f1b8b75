 UPDATE SHWorkBillEntry 
 SET FPriority = 3
 WHERE FWBInterID = 21
 UPDATE SHWorkBillEntry 
 SET FPriority = -12
 WHERE FWBInterID = 1234
