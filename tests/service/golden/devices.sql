SELECT FInterID,FNumber,FName,FWorkCenterID FROM t_Resource 
 WHERE FDeleted = 0 
 ORDER BY FNumber 