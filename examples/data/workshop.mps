* A small workshop plan: chairs, tables and shelves share machine hours
* and labour; between 10 and 40 chairs and tables are ordered, and every
* shelf is built into stock, of which there is room for 12.
* Best plan: 32 chairs, 6 tables, 12 shelves, profit 2280.
NAME          WORKSHOP
OBJSENSE
    MAX
ROWS
 N  PROFIT
 L  MACHINE
 L  LABOUR
 G  ORDERS
 E  STOCKED
COLUMNS
    CHAIRS    PROFIT          45.   MACHINE          2.
    CHAIRS    LABOUR           3.   ORDERS           1.
    TABLES    PROFIT          80.   MACHINE          4.
    TABLES    LABOUR           5.   ORDERS           1.
    SHELVES   PROFIT          30.   MACHINE          1.
    SHELVES   LABOUR           2.   STOCKED          1.
    STOCK     STOCKED         -1.
RHS
    RHS       MACHINE        100.   LABOUR         150.
    RHS       ORDERS          10.
RANGES
    RNG       ORDERS          30.
BOUNDS
 UP BND       TABLES          15.
 UP BND       STOCK           12.
ENDATA
