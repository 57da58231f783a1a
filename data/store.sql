-- The store database: deliveries, goods and suppliers. SQL dialect 3, default character set
-- WIN1251. Statements end with ";" at the end of a line.
--
-- PRODUCTION, one row per delivery of one kind of goods from one supplier:
--   KODTOV       SMALLINT  goods code (TOVARY.KODTOV)
--   KODPOSTAVSC  INTEGER   supplier code (POSTAVSC.KODPOSTAVSC)
--   KOLIC        INTEGER   quantity delivered, in pieces
--   DATPOST      DATE      date of delivery
--   SROKREAL     INTEGER   sell-by term, in days from the delivery
-- The codes are not foreign keys: a delivery may be entered before its goods or supplier.

CREATE TABLE PRODUCTION (
    KODTOV      SMALLINT NOT NULL,
    KODPOSTAVSC INTEGER  NOT NULL,
    KOLIC       INTEGER,
    DATPOST     DATE,
    SROKREAL    INTEGER,
    PRIMARY KEY (KODTOV, KODPOSTAVSC)
);

-- The primary key keeps its system name (its index is RDB$PRIMARYn).
CREATE TABLE TOVARY (
    KODTOV SMALLINT         NOT NULL,
    TOVAR  CHAR(20)         NOT NULL,
    CENA   DOUBLE PRECISION NOT NULL,
    PRIMARY KEY (KODTOV)
);

CREATE TABLE POSTAVSC (
    KODPOSTAVSC INTEGER      NOT NULL,
    NAZVANIE    VARCHAR(60)  NOT NULL,
    INN         VARCHAR(12),
    TELEFON     VARCHAR(20),
    ADRES       VARCHAR(100),
    PRIMARY KEY (KODPOSTAVSC)
);
