*   DUMP LP SUBPROBLEM IN MPS FORMAT
NAME          model.mps
OBJSENSE
    MAX
ROWS
 N  OBJ
 L  RANGE
 E  EQ
 G  GE
 G  FREEROW
 L  C4
COLUMNS
    X         OBJ       1.23457
    X         EQ        1
    NEG       EQ        1
    FIXED     FREEROW   1
    LOUP      RANGE     3
    UPMI      FREEROW   -2
    BIN       GE        1
    INT       GE        1
    INTFREE   GE        1
    INTLO     GE        1
    X9        GE        1
    LONGVARNAME OBJ       2
    LONGVARNAME GE        1
    QONLY     OBJ       0
QUADOBJ
    LOUP      LOUP      6
    X         UPMI      3
QCMATRIX C4
    QONLY     QONLY     3
    X         LOUP      3
RHS
    RHS       OBJ       -2.5
    RHS       RANGE     4
    RHS       EQ        3
    RHS       GE        1
    RHS       FREEROW   -1.79769e+308
    RHS       C4        10
RANGES
    RHS       RANGE     3
    RHS       EQ        0
BOUNDS
 FR BND       X
 MI BND       NEG
 FX BND       FIXED     2.5
 LO BND       LOUP      1
 UP BND       LOUP      4
 UP BND       UPMI      5
 MI BND       UPMI
 BV BND       BIN
 LI BND       INT       0
 UI BND       INT       10
 BV BND       INTFREE
 MI BND       INTFREE
 PL BND       INTFREE
 LI BND       INTLO     -3
 PL BND       INTLO
 MI BND       X9
 UI BND       X9        7
ENDATA
