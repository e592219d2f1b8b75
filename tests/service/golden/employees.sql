SELECT t1.FItemID,t1.FNumber,t1.FShortNumber,t1.FName,t1.FProfessionalGroup as FParentID FROM t_emp t1 
 INNER JOIN t_submessage t2 ON t1.FProfessionalGroup = t2.FInterID AND  t2.FTypeID = 62  WHERE t1.FProfessionalGroup > 0 AND t1.FDeleted = 0 
 ORDER BY t1.FProfessionalGroup,t1.FNumber 