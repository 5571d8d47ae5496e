// Creates a database, loads a few rows and prints those a parameter picks.
//
//   hello [database-file]     (default: hello.orb, which must not exist)

#include <orbelle/orbelle.h>

#include <cstdint>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "hello.orb";
  try {
    orbelle::Database db = orbelle::Database::Create(path);
    db.Execute("CREATE TABLE cities (name VARCHAR(40), country VARCHAR(40), population INTEGER)");

    struct City {
      const char* name;
      const char* country;
      int32_t population;
    };
    const City cities[] = {
        {"Lyon", "France", 522250},        {"Z\xC3\xBCrich", "Switzerland", 421878},
        {"Marseille", "France", 873076},   {"Geneva", "Switzerland", 203856},
        {"Nice", "France", 348085},
    };
    // One prepared statement, run once per row, all in one transaction.
    orbelle::Statement insert = db.Prepare("INSERT INTO cities VALUES (?, ?, ?)");
    orbelle::Transaction tx = db.Begin();
    for (const City& c : cities) insert.Bind(1, c.name).Bind(2, c.country).Bind(3, c.population).Execute();
    tx.Commit();

    orbelle::Statement query = db.Prepare(
        "SELECT name, population FROM cities WHERE country = :country ORDER BY population DESC");
    query.Bind("country", argc > 2 ? argv[2] : "France");
    while (query.Step()) std::cout << query.GetText(0) << " " << query.GetInt64(1) << "\n";
  } catch (const orbelle::Error& e) {
    std::cerr << "hello: error " << e.Code() << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
