-- orbdb sql golden script: tables on the disk file and in memory, filled,
-- queried, changed in a transaction that is rolled back, queried again.
CREATE TABLE item (id INTEGER, name VARCHAR(20), price DOUBLE, ok BOOLEAN);
INSERT INTO item VALUES (1, 'apple', 0.5, TRUE), (2, 'Pear', 1.25, FALSE),
  (3, 'fig', NULL, TRUE), (4, 'two	words', 0.1, NULL);
SELECT * FROM item ORDER BY id;
SELECT name, price * 3 AS triple FROM item WHERE price > 0.2 ORDER BY 2 DESC;
SELECT ok, COUNT(*) AS n, SUM(price) FROM item GROUP BY ok ORDER BY ok;
START TRANSACTION;
INSERT INTO item SELECT id + 10, UPPER(name), price, ok FROM item;
SELECT COUNT(*), MAX(id) FROM item;
ROLLBACK;
SELECT COUNT(*), MAX(id) FROM item;
SELECT id, name INTO copy FROM item WHERE ok;
SELECT * FROM copy ORDER BY name DESC;
CREATE TABLE MEMORY m (k INTEGER, v VARCHAR(5));
INSERT INTO MEMORY m VALUES (2, 'b'), (1, 'a'), (3, NULL);
SELECT * FROM MEMORY m ORDER BY k DESC LIMIT 2;
START TRANSACTION;
INSERT INTO MEMORY m SELECT k + 3, v FROM MEMORY m;
SELECT COUNT(*) FROM MEMORY m;
ROLLBACK;
SELECT COALESCE(v, '-') AS v, COUNT(*), MIN(k % 2) FROM MEMORY m GROUP BY v ORDER BY 2 DESC, 3;
SELECT DISTINCT NULLIF(k, 2) AS k FROM MEMORY m ORDER BY 1;
SELECT name, price FROM item WHERE ok UNION SELECT COALESCE(v, '-'), k FROM MEMORY m EXCEPT SELECT 'fig', NULL ORDER BY 2 DESC, 1;
